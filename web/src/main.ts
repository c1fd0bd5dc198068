document.body.textContent = 'Tramella';
